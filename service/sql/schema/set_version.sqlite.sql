-- A pragma takes no parameter: the runner writes the version, a number, in place of the braces.
PRAGMA user_version = {version}
