-- The e-mail behind a confirmation link.
SELECT id, organizer, draw_id, participant, resend, message_id, receipt, holder, created_ms, sent_ms,
  confirmed_ms, ordinal, claimed_by, claimed_until, payload, mailbox, attempts, state
FROM mails WHERE receipt = $1
