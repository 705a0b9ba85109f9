/** The launcher screen. Its bars and pages arrive with the launcher's own work; until then an empty container. */
export function LauncherView() {
  return <div class="launcher-root" />;
}
