-- Band lists of the wireless settings, kept as JSON string-array text. The
-- schema step creates the columns; an empty text means an empty list.
UPDATE wireless_configs SET frequency_band = '' WHERE frequency_band IS NULL;
UPDATE wireless_configs SET primary_frequency_band = '' WHERE primary_frequency_band IS NULL;
UPDATE wireless_configs SET secondary_frequency_band = '' WHERE secondary_frequency_band IS NULL;
