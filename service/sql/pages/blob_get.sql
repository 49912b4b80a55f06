SELECT kind, write_digest, data, saved_ms FROM page_blobs WHERE id = $1
