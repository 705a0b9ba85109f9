// GTK backend: in progress
