UPDATE page_channels SET stopped = 1 WHERE notify_id = $1
