-- Every e-mail sent, oldest first.
SELECT id, organizer, draw_id, participant, resend, message_id, receipt, holder, created_ms, sent_ms,
  confirmed_ms, ordinal, claimed_by, claimed_until, payload, mailbox, attempts, state
FROM mails WHERE state = 'sent' ORDER BY id
