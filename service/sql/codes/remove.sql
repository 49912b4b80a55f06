DELETE FROM codes WHERE email = $1
