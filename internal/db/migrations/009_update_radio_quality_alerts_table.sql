-- Alarms are kept in radio_quality_alarms with the columns of their record
-- type; the schema step adds any that an older file lacks. Safe at every start.
SELECT count(*) FROM radio_quality_alarms;
