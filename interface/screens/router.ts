// SPDX-License-Identifier: MIT
// The application's addresses. History-API routing under the application's own origin, so
// following a link replaces the screen without reloading the document (the stores keep their
// state), and the host answers any deep address with the same document.
import {
  createRouter,
  createWebHistory,
  type RouteLocationNormalizedLoaded,
  type Router,
  type RouterHistory,
  type RouteRecordRaw,
} from "vue-router";
import GroupPage from "./pages/GroupPage.vue";
import IndexPage from "./pages/IndexPage.vue";
import NotFoundPage from "./pages/NotFoundPage.vue";
import OrganizerPage from "./pages/OrganizerPage.vue";

/** Title of the document before any screen sets its own, and of the not-found page. */
export const DEFAULT_TITLE = "Hottelune";

export const routes: RouteRecordRaw[] = [
  { path: "/", name: "index", component: IndexPage, meta: { title: "Mes groupes" } },
  { path: "/groupe/:id", name: "groupe-id", component: GroupPage },
  { path: "/organisateur", name: "organisateur", component: OrganizerPage, meta: { title: "Organisateur" } },
  // Shown outside the shell: App.vue renders it without the default layout.
  { path: "/:path(.*)*", name: "not-found", component: NotFoundPage, meta: { bare: true } },
];

/** The router of the application; tests pass a memory history. */
export function createAppRouter(history: RouterHistory = createWebHistory()): Router {
  return createRouter({
    history,
    routes,
    // A new screen starts at its top; going back returns where the user was.
    scrollBehavior: (_to, _from, saved) => saved ?? { top: 0 },
  });
}

/** The document title of the screen at `route`. A group screen is titled with the group's name,
 * or "Groupe" when no group has that id. */
export function screenTitle(
  route: Pick<RouteLocationNormalizedLoaded, "name" | "params" | "meta">,
  groupName: (id: string) => string | undefined,
): string {
  if (route.name === "groupe-id") {
    const id = route.params.id;
    return (typeof id === "string" ? groupName(id) : undefined) ?? "Groupe";
  }
  const title = route.meta.title;
  return typeof title === "string" ? title : DEFAULT_TITLE;
}
