// SPDX-License-Identifier: MIT
// A second place for what the persisted values store. The web view's local storage can lose its
// latest changes when the process is killed, and every value when its file is damaged; a mirror
// keeps a durable copy of each change, can hand back a copy to start from, and keeps the stored
// texts that could not be read.

export interface StorageMirror {
  /** The text to load `key` from instead of local storage (a restored copy), or undefined. */
  restoredText(key: string): string | undefined;
  /** A change of `key` has been serialised as `text` (null: the key is removed). */
  written(key: string, text: string | null): void;
  /** A stored text of `key` that could not be taken over whole. */
  setAside(key: string, text: string): void;
}

let current: StorageMirror | null = null;

/** Installs the mirror every persisted value reports to; null removes it. */
export function setStorageMirror(mirror: StorageMirror | null): void {
  current = mirror;
}

/** The installed mirror, or null. */
export function storageMirror(): StorageMirror | null {
  return current;
}
