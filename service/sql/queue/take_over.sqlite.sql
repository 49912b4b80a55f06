-- Claims for $1 until $2 up to $4 e-mails not yet sent that carry their message and whose claim ran out
-- at $3, oldest first (the rows come back in no order). "state <> 'sent'" is the index's own term.
UPDATE mails SET state = {to}, claimed_by = $1, claimed_until = $2
WHERE id IN (SELECT id FROM mails WHERE state <> 'sent' AND state IN ({from}) AND payload <> ''
  AND (claimed_until IS NULL OR claimed_until <= $3) ORDER BY id LIMIT $4)
RETURNING id, organizer, draw_id, participant, resend, message_id, receipt, holder, created_ms, sent_ms,
  confirmed_ms, ordinal, claimed_by, claimed_until, payload, mailbox, attempts, state
