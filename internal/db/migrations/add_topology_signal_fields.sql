-- Signal values drawn on the topology. The schema step creates the columns;
-- older rows may hold NULL, read as 0.
UPDATE topology_nodes SET signal_strength = 0 WHERE signal_strength IS NULL;
UPDATE topology_nodes SET snr = 0 WHERE snr IS NULL;
UPDATE topology_links SET signal_strength = 0 WHERE signal_strength IS NULL;
UPDATE topology_links SET snr = 0 WHERE snr IS NULL;
