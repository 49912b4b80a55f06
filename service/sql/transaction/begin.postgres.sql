-- Run again when it lost a race with another instance's.
BEGIN ISOLATION LEVEL SERIALIZABLE
