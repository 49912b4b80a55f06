SELECT at_ms FROM page_opens WHERE page_id = $1 ORDER BY at_ms
