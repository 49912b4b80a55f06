-- The organizer's confirmed e-mails; which of them belong to the draw is decided byte for byte
-- apart from the database's collation.
SELECT participant, draw_id, confirmed_ms FROM mails WHERE organizer = $1 AND confirmed_ms IS NOT NULL
