-- Claims an e-mail not yet sent for the holder ($1) until $2, unless a claim on it still runs at $4.
UPDATE mails SET state = {to}, claimed_by = $1, claimed_until = $2
WHERE id = $3 AND state IN ({from}) AND (claimed_until IS NULL OR claimed_until <= $4)
