-- Codes that nobody entered go as new ones come (PostgreSQL leaves them to the retention pass,
-- so that instances asking for codes at once do not all delete the same rows).
DELETE FROM codes WHERE expires_ms <= $1
