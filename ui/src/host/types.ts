// Shapes of the data the launcher sends to the page.

export interface UpdateManifest {
  version: string;
  date: string;
  notes: string[];
  download_url: string;
}
