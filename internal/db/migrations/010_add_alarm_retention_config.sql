-- The alarm retention setting lives in alarm_retention_configs, created by the
-- schema step. No row is seeded: with none stored, the retention is 100 days.
SELECT count(*) FROM alarm_retention_configs;
