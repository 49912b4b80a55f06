-- The requests of the subject counted within the window that ends now.
SELECT count(*) FROM requests WHERE subject = $1 AND at_ms > $2
