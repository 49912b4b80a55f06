UPDATE page_pages SET state = $4 WHERE organizer = $1 AND draw_id = $2 AND page_id = $3 AND state = 'active'
