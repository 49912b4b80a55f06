-- A draw id names a draw among its organizer's only; the daily quota counts per mailbox (the
-- address without its +tag, as the service's mailbox_of gives it); an e-mail whose sending failed
-- counts its attempts, to wait longer after each.
ALTER TABLE mails ADD COLUMN mailbox TEXT NOT NULL DEFAULT '';
UPDATE mails SET mailbox = CASE
  WHEN instr(organizer, '+') > 1 AND instr(organizer, '+') < instr(organizer, '@')
  THEN substr(organizer, 1, instr(organizer, '+') - 1) || substr(organizer, instr(organizer, '@'))
  ELSE organizer END;
DROP INDEX mails_by_organizer;
CREATE INDEX mails_by_mailbox ON mails (mailbox, created_ms);
DROP INDEX mails_one_per_ordinal;
DROP INDEX mails_by_participant;
CREATE UNIQUE INDEX mails_one_per_ordinal ON mails (organizer, draw_id, participant, ordinal);
ALTER TABLE mails ADD COLUMN attempts INTEGER NOT NULL DEFAULT 0;
