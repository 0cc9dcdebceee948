// The desktop application's start-up and command layer live in this folder.
