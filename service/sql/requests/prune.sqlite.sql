-- Every count whose window has passed goes, not only this subject's: subjects that do not come
-- back would otherwise stay for ever. (PostgreSQL leaves them to the retention pass, so that
-- concurrent requests of different subjects do not all delete the same rows.)
DELETE FROM requests WHERE expires_ms <= $1
