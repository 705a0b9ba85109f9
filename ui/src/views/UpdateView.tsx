import type { UpdateManifest } from '../host/types';

/** The update screen. Its phases arrive with the page's update flow; until then an empty container. */
export function UpdateView(_props: { manifest: UpdateManifest | null; onFinishedToMain: () => void }) {
  return <div class="update-root" />;
}
