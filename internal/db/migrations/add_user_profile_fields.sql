-- Profile fields of user accounts. The schema step creates the columns; older
-- rows may hold NULL, read as an empty text.
UPDATE users SET email = '' WHERE email IS NULL;
UPDATE users SET full_name = '' WHERE full_name IS NULL;
UPDATE users SET avatar = '' WHERE avatar IS NULL;
UPDATE users SET phone = '' WHERE phone IS NULL;
UPDATE users SET department = '' WHERE department IS NULL;
UPDATE users SET role = '' WHERE role IS NULL;
UPDATE users SET language = '' WHERE language IS NULL;
UPDATE users SET timezone = '' WHERE timezone IS NULL;
UPDATE users SET theme = '' WHERE theme IS NULL;
