-- The schema version, kept in the file's header.
PRAGMA user_version
