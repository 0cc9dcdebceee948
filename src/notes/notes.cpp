// The note library: notes as Markdown files in category folders, indexed by metadata.json.
