-- The e-mails of a participant in one of the organizer's draws, oldest first.
SELECT id, organizer, draw_id, participant, resend, message_id, receipt, holder, created_ms, sent_ms,
  confirmed_ms, ordinal, claimed_by, claimed_until, payload, mailbox, attempts, state
FROM mails WHERE organizer = $1 AND draw_id = $2 AND participant = $3 ORDER BY id
