-- Ends a claim on a failed attempt, which is counted; tried again from $1.
UPDATE mails SET state = {to}, claimed_by = NULL, claimed_until = $1, attempts = attempts + 1
WHERE id = $2 AND state IN ({from})
