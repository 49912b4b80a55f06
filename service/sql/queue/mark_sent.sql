-- Once only: marked again (the first answer lost with its connection), the row keeps the time it
-- was first known sent. The rendered message goes with the claim.
UPDATE mails SET state = {to}, sent_ms = $1, payload = '', claimed_by = NULL, claimed_until = NULL
WHERE id = $2 AND state IN ({from})
