# Packages a user installs; filled in by the packaging work.
