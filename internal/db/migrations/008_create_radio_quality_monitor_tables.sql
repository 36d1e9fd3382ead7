-- The radio-quality monitoring tables (monitor settings, reports, alarms) are
-- created by the schema step from their record types; nothing further is
-- needed here, and this file stays safe to run at every start.
SELECT count(*) FROM radio_quality_monitor_configs;
SELECT count(*) FROM radio_quality_reports;
SELECT count(*) FROM radio_quality_alarms;
