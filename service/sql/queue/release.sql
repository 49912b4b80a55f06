-- Ends a claim; nobody takes the e-mail over before $1. $2: 1 after a failed attempt, else 0.
UPDATE mails SET claimed_by = NULL, claimed_until = $1, attempts = attempts + $2 WHERE id = $3
