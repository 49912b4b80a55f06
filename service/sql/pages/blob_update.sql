UPDATE page_blobs SET data = $3, saved_ms = $4 WHERE id = $1 AND write_digest = $2 AND kind = 'blob'
