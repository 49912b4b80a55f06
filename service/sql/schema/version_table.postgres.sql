-- The schema version, in a table of one row.
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)
