-- Leases, the rendered message kept until sent, one row per e-mail number of a participant, and
-- what retention needs to find old rows.
ALTER TABLE organizers ADD COLUMN seen_ms INTEGER NOT NULL DEFAULT 0;
UPDATE organizers SET seen_ms = verified_ms;
CREATE INDEX organizers_by_seen ON organizers (seen_ms);
ALTER TABLE mails ADD COLUMN ordinal INTEGER NOT NULL DEFAULT 0;
UPDATE mails SET ordinal = (SELECT count(*) FROM mails AS earlier WHERE earlier.draw_id = mails.draw_id
  AND earlier.participant = mails.participant AND earlier.id < mails.id);
CREATE UNIQUE INDEX mails_one_per_ordinal ON mails (draw_id, participant, ordinal);
ALTER TABLE mails ADD COLUMN claimed_by TEXT;
ALTER TABLE mails ADD COLUMN claimed_until INTEGER;
ALTER TABLE mails ADD COLUMN payload TEXT NOT NULL DEFAULT '';
CREATE INDEX mails_unsent ON mails (claimed_until) WHERE sent_ms IS NULL;
CREATE TABLE leases (
  name TEXT PRIMARY KEY,
  holder TEXT NOT NULL,
  until_ms INTEGER NOT NULL
);
