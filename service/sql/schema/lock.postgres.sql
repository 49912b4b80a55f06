-- Taken by an instance while it migrates, so that instances starting together migrate once: any
-- 64-bit number that no other program uses on the same database.
SELECT pg_advisory_lock(7270436953711265651)
