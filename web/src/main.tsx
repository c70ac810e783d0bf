import { render } from "preact";
import { AppRoot } from "./app/AppRoot";
import "./style/app.css";

render(<AppRoot />, document.getElementById("root")!);
