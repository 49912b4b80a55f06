-- The e-mails not yet sent: how many, and since when the oldest waits.
SELECT count(*), min(created_ms) FROM mails WHERE state <> 'sent'
