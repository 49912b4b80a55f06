-- Records an e-mail; gives its id.
INSERT INTO mails (organizer, draw_id, participant, resend, message_id, receipt, holder, created_ms,
  sent_ms, confirmed_ms, ordinal, claimed_by, claimed_until, payload, mailbox, attempts, state)
VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)
RETURNING id
