-- A new code for the address replaces the one before.
INSERT INTO codes (email, salt, digest, expires_ms, wrong_attempts) VALUES ($1, $2, $3, $4, $5)
ON CONFLICT (email) DO UPDATE SET salt = excluded.salt, digest = excluded.digest,
  expires_ms = excluded.expires_ms, wrong_attempts = excluded.wrong_attempts
