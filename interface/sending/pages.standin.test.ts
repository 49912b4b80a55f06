// SPDX-License-Identifier: MIT
// A service that has no participants' pages refuses a send item's page as INVALID, naming nobody
// (the remote service does): the real service process of the test build is made to refuse so,
// once, and the draw then goes out exactly as without pages.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostServices, startDeviceIdentity } from "../host/index.ts";
import { planDeparture } from "../domain/index.ts";
import { useGroupStore, type Group } from "../store/index.ts";
import { useOrganizerStore } from "../service/organizer.ts";
import { useDispatchController } from "./dispatch.ts";
import { closeDrawAndPages } from "./pages.ts";
import { serviceBinary, startStandin, type Standin } from "../test-support/service-process.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";

const binary = serviceBinary();

describe.skipIf(binary === null)("pages against a service without them (needs HOTTELUNE_BUILD_DIR)", () => {
  let service: Standin;

  beforeEach(async () => {
    service = await startStandin(binary!);
    window.__HOTTELUNE_CONFIG__ = { apiUrl: service.url };
    resetAppSingletonsForTests("group store", "organizer store", "dispatch controller", "device identity");
    vi.spyOn(HostServices, "deviceInfo").mockResolvedValue({ id: "cd".repeat(16), name: "Poste", platform: "linux" });
    await startDeviceIdentity();
    const organizers = useOrganizerStore();
    await organizers.requestCode("Marie Dupont", "marie@exemple.fr");
    await organizers.verify(await service.code("marie@exemple.fr"));
  });

  afterEach(async () => {
    vi.restoreAllMocks();
    delete window.__HOTTELUNE_CONFIG__;
    await service.stop();
    resetAppSingletonsForTests("organizer store", "group store", "dispatch controller");
  });

  function drawnGroup(count: number): Group {
    const store = useGroupStore();
    const group = store.create("Famille");
    store.addParticipants(
      group.id,
      Array.from({ length: count }, (_, i) => ({
        firstName: `Élise${i}`,
        lastName: "Noël",
        email: `p${i}@exemple.fr`,
      })),
    );
    expect(useDispatchController().draw(store.find(group.id)!)).toBeNull();
    return store.find(group.id)!;
  }

  const current = (group: Group): Group => useGroupStore().find(group.id)!;
  const statuses = (group: Group): string[] =>
    current(group).participants.map((p) => current(group).draw!.status[p.id]!);

  it("sends every e-mail once, without pages, and goes on without them after a change and a new draw", async () => {
    const group = drawnGroup(12);
    const dispatch = useDispatchController();
    const refusePages = () =>
      service.control("POST", "/__control/faults", {
        path: "/api/app/draws/send",
        status: 400,
        statusMessage: "INVALID",
      });
    await refusePages();
    await dispatch.send(group.id);
    expect(dispatch.error).toBe("");
    expect(statuses(group)).toEqual(Array(12).fill("sent"));
    expect(current(group).draw!.noPages).toBe(true);
    expect(current(group).draw!.pages).toBeUndefined();
    // One e-mail per participant (after the organizer's code), each with today's link.
    const mails = service.messages().slice(1);
    expect(mails).toHaveLength(12);
    expect(mails.some((mail) => mail.includes("/p/"))).toBe(false);

    // A departure: the change's e-mails leave as before, and no page is closed.
    const leaver = current(group).participants[0]!;
    const plan = await planDeparture(current(group), leaver.id);
    if (plan === null || typeof plan === "string") throw new Error("no repair");
    expect(useGroupStore().recordChange(group.id, plan, "change-1")).toBe(true);
    await dispatch.send(group.id);
    expect(dispatch.error).toBe("");
    expect(service.messages().slice(13)).toHaveLength(plan.repair.changed.length);
    expect(current(group).draw!.changed).toBeUndefined();

    // A new draw: tried with pages again, since another service may have them; the same fallback.
    await closeDrawAndPages(group.id);
    expect(dispatch.draw(current(group))).toBeNull();
    await refusePages();
    const before = service.messages().length;
    await dispatch.send(group.id);
    expect(dispatch.error).toBe("");
    expect(service.messages().length - before).toBe(11);
    expect(current(group).draw!.noPages).toBe(true);
    const requests = (await service.control("GET", "/__control/requests")) as { path: string }[];
    expect(requests.some((request) => request.path.startsWith("/api/app/pages/"))).toBe(false);
  });
});
