"""The parts of scripts/publish: the release key, the site's layout and its moves, the status check."""
