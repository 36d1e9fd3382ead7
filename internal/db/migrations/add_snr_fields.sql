-- Signal-to-noise values of devices and their links. The schema step creates
-- the columns; rows from files that predate them may hold NULL, read as 0.
UPDATE devices SET snr = 0 WHERE snr IS NULL;
UPDATE devices SET snr1 = 0 WHERE snr1 IS NULL;
UPDATE devices SET snr2 = 0 WHERE snr2 IS NULL;
UPDATE device_links SET snr = 0 WHERE snr IS NULL;
UPDATE device_links SET snr1 = 0 WHERE snr1 IS NULL;
UPDATE device_links SET snr2 = 0 WHERE snr2 IS NULL;
