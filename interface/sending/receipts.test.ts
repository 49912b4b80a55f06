// SPDX-License-Identifier: MIT
// The receipts brought into the group from the local stand-in: by participant, whichever of
// their e-mails they confirmed, and asked only of a draw that has e-mails to confirm.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostServices, startDeviceIdentity } from "../host/index.ts";
import { useGroupStore, type Group } from "../store/index.ts";
import { useOrganizerStore } from "../service/index.ts";
import { useDispatchController } from "./dispatch.ts";
import { refreshReceipts } from "./receipts.ts";
import { serviceBinary, startStandin, type Standin } from "../test-support/service-process.ts";
import { confirmationLinks, pressConfirmation } from "../test-support/receipts.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";

const binary = serviceBinary();

describe.skipIf(binary === null)(
  "against the local stand-in (needs HOTTELUNE_BUILD_DIR with hottelune-standin built)",
  () => {
    let standin: Standin;

    beforeEach(async () => {
      vi.spyOn(HostServices, "deviceInfo").mockResolvedValue({ id: "cd".repeat(16), name: "Poste", platform: "linux" });
      await startDeviceIdentity();
      standin = await startStandin(binary!);
      window.__HOTTELUNE_CONFIG__ = { apiUrl: standin.url };
      resetAppSingletonsForTests("group store", "organizer store", "dispatch controller");
      const organizers = useOrganizerStore();
      await organizers.requestCode("Marie Dupont", "marie@exemple.fr");
      await organizers.verify(await standin.code("marie@exemple.fr"));
    });

    afterEach(async () => {
      vi.restoreAllMocks();
      delete window.__HOTTELUNE_CONFIG__;
      await standin.stop();
    });

    function drawnGroup(): Group {
      const store = useGroupStore();
      const group = store.create("Famille");
      store.addParticipants(
        group.id,
        ["Élise", "Paul", "Zoé"].map((firstName, i) => ({ firstName, lastName: "", email: `p${i}@exemple.fr` })),
      );
      expect(useDispatchController().draw(store.find(group.id)!)).toBeNull();
      return store.find(group.id)!;
    }

    async function receiptsRequests(): Promise<number> {
      const requests = (await standin.control("GET", "/__control/requests")) as { path: string }[];
      return requests.filter((request) => request.path === "/api/app/draws/receipts").length;
    }

    it("keeps each participant's first confirmation, of the draw's e-mail or of a resend", async () => {
      const group = drawnGroup();
      const dispatch = useDispatchController();
      await dispatch.send(group.id);
      const [first, second, third] = group.participants.map((p) => p.id);
      await dispatch.send(group.id, third);
      expect(dispatch.error).toBe("");

      expect(await refreshReceipts(group.id)).toBe("kept");
      expect(useGroupStore().find(group.id)!.draw!.receipts).toEqual({});

      const before = Date.now();
      expect(await pressConfirmation(confirmationLinks(standin, "p0@exemple.fr")[0]!)).toBe(200);
      // The resend's link, the second e-mail to p2.
      expect(await pressConfirmation(confirmationLinks(standin, "p2@exemple.fr").at(-1)!)).toBe(200);
      const after = Date.now();
      expect(await refreshReceipts(group.id)).toBe("kept");
      const receipts = useGroupStore().find(group.id)!.draw!.receipts!;
      expect(Object.keys(receipts).sort()).toEqual([first, third].sort());
      expect(receipts[second!]).toBeUndefined();
      for (const at of Object.values(receipts)) {
        expect(at).toBeGreaterThanOrEqual(before);
        expect(at).toBeLessThanOrEqual(after);
      }
      expect(await receiptsRequests()).toBe(2);
    });

    it("asks nothing of a draw with no e-mail sent, of a draw revealed here, or without a verified organizer", async () => {
      const unsent = drawnGroup();
      expect(await refreshReceipts(unsent.id)).toBe("skipped");
      const store = useGroupStore();
      const inPerson = store.create("Ici");
      store.addParticipants(
        inPerson.id,
        ["A", "B", "C"].map((firstName) => ({ firstName, lastName: "", email: "" })),
      );
      store.setInPerson(inPerson.id, true);
      expect(useDispatchController().drawInPerson(store.find(inPerson.id)!)).toBeNull();
      expect(await refreshReceipts(inPerson.id)).toBe("skipped");

      await useDispatchController().send(unsent.id);
      useOrganizerStore().signOut();
      expect(await refreshReceipts(unsent.id)).toBe("skipped");
      expect(await refreshReceipts("missing")).toBe("skipped");
      expect(await receiptsRequests()).toBe(0);
    });
  },
);
