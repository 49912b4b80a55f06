DELETE FROM codes WHERE expires_ms < $1
