-- E-mails recorded at or after $2 by the organizers whose addresses reach the mailbox.
SELECT count(*) FROM mails WHERE mailbox = $1 AND created_ms >= $2
