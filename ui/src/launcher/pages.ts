// What the launcher remembers while it is shown: the page in the middle and the library's sub-tab.

export type LauncherPage = 'store' | 'library';
export type LibraryTab = 'games' | 'apps' | 'fav' | 'col';

export const LIBRARY_TABS: readonly { key: LibraryTab; label: string }[] = [
  { key: 'games', label: 'Spiele' },
  { key: 'apps', label: 'Apps und Editoren' },
  { key: 'fav', label: 'Favoriten' },
  { key: 'col', label: 'Sammlungen' },
];
