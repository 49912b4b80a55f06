-- Subjects are counted over windows of different lengths (a minute per address, an hour for the
-- whole service): each count is kept until its own window has passed. Counts written before are
-- kept an hour.
ALTER TABLE requests ADD COLUMN expires_ms INTEGER NOT NULL DEFAULT 0;
UPDATE requests SET expires_ms = at_ms + 3600000;
DROP INDEX requests_by_time;
CREATE INDEX requests_by_expiry ON requests (expires_ms);
