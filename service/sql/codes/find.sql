SELECT salt, digest, expires_ms, wrong_attempts FROM codes WHERE email = $1
