-- Where each e-mail stands, declared rather than read from which columns are empty: sent once
-- sent_ms is set, claimed while an instance holds it, retrying after a failed attempt, queued
-- otherwise. The queue's updates move it only as src/mail_state.cpp allows.
CREATE TYPE mail_state AS ENUM ('queued', 'claimed', 'retrying', 'sent');
ALTER TABLE mails ADD COLUMN state mail_state NOT NULL DEFAULT 'queued';
UPDATE mails SET state = CASE
  WHEN sent_ms IS NOT NULL THEN 'sent'
  WHEN claimed_by IS NOT NULL THEN 'claimed'
  WHEN attempts > 0 THEN 'retrying'
  ELSE 'queued' END::mail_state;
DROP INDEX mails_unsent;
CREATE INDEX mails_unsent ON mails (claimed_until) WHERE state <> 'sent';
