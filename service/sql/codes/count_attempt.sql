-- Counts an attempt and gives the code to compare it with, in one statement: attempts made at
-- once on other connections count after it, each seeing the count of the one before.
UPDATE codes SET wrong_attempts = wrong_attempts + 1
WHERE email = $1 AND expires_ms > $2 AND wrong_attempts < $3
RETURNING salt, digest, expires_ms, wrong_attempts
