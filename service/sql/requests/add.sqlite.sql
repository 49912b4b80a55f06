-- Kept until its own window has passed ($3).
INSERT INTO requests (subject, at_ms, expires_ms) VALUES ($1, $2, $3)
