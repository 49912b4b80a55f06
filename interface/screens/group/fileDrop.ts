// SPDX-License-Identifier: MIT
// Files dropped on the window. Without a listener the browser view would try to show a dropped
// file in place of the application (the host refuses that); the screens that take list files
// read them through here instead.
import { onBeforeUnmount, onMounted } from "vue";
import { HostCommand, insideHost, invokeHost } from "../../host/index.ts";
import { logWarning } from "../../log.ts";

/** The list files a drop may carry: text exported from a spreadsheet or typed by hand. */
const LIST_FILE_NAME = /\.(csv|tsv|txt)$/i;

export function isListFileName(name: string): boolean {
  return LIST_FILE_NAME.test(name);
}

/** What the import needs of a dropped file: its size first, its bytes only if it may read them. */
export type ListFile = Pick<File, "name" | "size" | "arrayBuffer">;

/** The host's answer to `HostCommand.droppedFile`: content is Base64, null when the host did not read it. */
interface HostDroppedFile {
  name: string;
  size: number;
  content: string | null;
}

function isHostDroppedFile(value: unknown): value is HostDroppedFile {
  const file = value as HostDroppedFile | null;
  return (
    typeof file === "object" &&
    file !== null &&
    typeof file.name === "string" &&
    typeof file.size === "number" &&
    (typeof file.content === "string" || file.content === null)
  );
}

function fromHost(file: HostDroppedFile): ListFile {
  const { name, size, content } = file;
  return {
    name,
    size,
    arrayBuffer: async () => {
      if (content === null) throw new Error(`${name} n'a pas été lu`);
      return Uint8Array.from(atob(content), (c) => c.charCodeAt(0)).buffer;
    },
  };
}

function carriesFiles(event: DragEvent): boolean {
  const types = event.dataTransfer?.types ?? [];
  // WebKitGTK names a file dragged from another program by its address only.
  return types.includes("Files") || (insideHost() && types.includes("text/uri-list"));
}

/** The dropped list file: from the page's own files, or else the one the host saw dropped. */
async function droppedListFile(event: DragEvent): Promise<ListFile | undefined> {
  const own = Array.from(event.dataTransfer?.files ?? []).find((candidate) => isListFileName(candidate.name));
  if (own || !insideHost()) return own;
  try {
    const answer = await invokeHost(HostCommand.droppedFile);
    if (isHostDroppedFile(answer) && isListFileName(answer.name)) return fromHost(answer);
  } catch (failure) {
    logWarning("lecture du fichier déposé impossible", failure);
  }
  return undefined;
}

/**
 * While the calling component is mounted, a file dropped anywhere on the window goes to
 * `onListFile` when it is a list file (the first one, if several were dropped); other files are
 * refused quietly. Drags of text (into a field, say) are left alone.
 */
export function useListFileDrop(onListFile: (file: ListFile) => void): void {
  const over = (event: DragEvent): void => {
    if (!carriesFiles(event)) return;
    // Cancelling dragenter and dragover is what lets the drop reach the page instead of the
    // view's default (WebKit wants both).
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
  };
  const drop = (event: DragEvent): void => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    void droppedListFile(event).then((file) => {
      if (file) onListFile(file);
    });
  };
  onMounted(() => {
    window.addEventListener("dragenter", over);
    window.addEventListener("dragover", over);
    window.addEventListener("drop", drop);
  });
  onBeforeUnmount(() => {
    window.removeEventListener("dragenter", over);
    window.removeEventListener("dragover", over);
    window.removeEventListener("drop", drop);
  });
}
