// Placeholder until the view is built.
