-- The first confirmation is the one kept.
UPDATE mails SET confirmed_ms = $1 WHERE receipt = $2 AND confirmed_ms IS NULL
