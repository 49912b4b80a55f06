-- The write lock from the start: two transactions never both read, then both fail to write.
BEGIN IMMEDIATE
