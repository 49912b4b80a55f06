-- Ends a claim untried; nobody takes the e-mail over before $1.
UPDATE mails SET state = {to}, claimed_by = NULL, claimed_until = $1 WHERE id = $2 AND state IN ({from})
