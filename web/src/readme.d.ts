// The README's text, built into the page (vite.config.ts).
declare module "virtual:readme" {
  const text: string;
  export default text;
}
